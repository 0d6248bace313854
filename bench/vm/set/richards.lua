-- Richards: the operating-system simulation (an idle task, a worker, two
-- handlers and two devices passing packets through a priority scheduler),
-- task control blocks and packets as tables with flags for their state,
-- each task's behaviour a function of its own; 20 runs of 10000 idle rounds.
-- The idle task's xor is LuaJIT's bit.bxor or Lua 5.4's operator.
local ID_IDLE, ID_WORKER, ID_HANDLER_A, ID_HANDLER_B, ID_DEVICE_A, ID_DEVICE_B = 1, 2, 3, 4, 5, 6
local KIND_DEVICE, KIND_WORK = 0, 1
local bxor = bit and bit.bxor or load("return function(a, b) return a ~ b end")()

local blocks, list, current, current_id, queue_count, hold_count

local function new_packet(link, id, kind)
  return {link = link, id = id, kind = kind, a1 = 0, a2 = {0, 0, 0, 0}}
end

local function add_to(p, q)
  p.link = nil
  if q == nil then return p end
  local peek = q
  while peek.link do peek = peek.link end
  peek.link = p
  return q
end

local function add_task(id, priority, queue, run)
  local t = {link = list, id = id, priority = priority, queue = queue, run = run,
             runnable = queue ~= nil, suspended = true, held = false}
  list = t
  current = t
  blocks[id] = t
  return t
end

local function release(id)
  local t = blocks[id]
  if not t then return t end
  t.held = false
  if t.priority > current.priority then return t end
  return current
end

local function hold_current()
  hold_count = hold_count + 1
  current.held = true
  return current.link
end

local function suspend_current()
  current.suspended = true
  return current
end

local function queue_packet(p)
  local t = blocks[p.id]
  if not t then return t end
  queue_count = queue_count + 1
  p.link = nil
  p.id = current_id
  if t.queue == nil then
    t.queue = p
    t.runnable = true
    if t.priority > current.priority then return t end
  else
    t.queue = add_to(p, t.queue)
  end
  return current
end

local function run_idle(t)
  t.count = t.count - 1
  if t.count == 0 then return hold_current() end
  if t.v1 % 2 == 0 then
    t.v1 = math.floor(t.v1 / 2)
    return release(ID_DEVICE_A)
  end
  t.v1 = bxor(math.floor(t.v1 / 2), 53256)
  return release(ID_DEVICE_B)
end

local function run_worker(t, p)
  if p == nil then return suspend_current() end
  if t.v1 == ID_HANDLER_A then t.v1 = ID_HANDLER_B else t.v1 = ID_HANDLER_A end
  p.id = t.v1
  p.a1 = 0
  for i = 1, 4 do
    t.v2 = t.v2 + 1
    if t.v2 > 26 then t.v2 = 1 end
    p.a2[i] = t.v2
  end
  return queue_packet(p)
end

local function run_handler(t, p)
  if p then
    if p.kind == KIND_WORK then t.work = add_to(p, t.work) else t.devices = add_to(p, t.devices) end
  end
  local w = t.work
  if w then
    local count = w.a1
    if count < 4 then
      local v = t.devices
      if v then
        t.devices = v.link
        v.a1 = w.a2[count + 1]
        w.a1 = count + 1
        return queue_packet(v)
      end
    else
      t.work = w.link
      return queue_packet(w)
    end
  end
  return suspend_current()
end

local function run_device(t, p)
  if p == nil then
    local v = t.pending
    if v == nil then return suspend_current() end
    t.pending = nil
    return queue_packet(v)
  end
  t.pending = p
  return hold_current()
end

local function schedule()
  current = list
  while current do
    local t = current
    if t.held or (t.suspended and not t.runnable) then
      current = t.link
    else
      current_id = t.id
      local p = nil
      if t.suspended and t.runnable then
        p = t.queue
        t.queue = p.link
        t.suspended = false
        t.runnable = t.queue ~= nil
      end
      current = t.run(t, p)
    end
  end
end

local function richards(count)
  blocks, list, queue_count, hold_count = {}, nil, 0, 0
  local idle = add_task(ID_IDLE, 0, nil, run_idle)
  idle.suspended, idle.runnable, idle.v1, idle.count = false, false, 1, count
  local q = new_packet(nil, ID_WORKER, KIND_WORK)
  q = new_packet(q, ID_WORKER, KIND_WORK)
  local worker = add_task(ID_WORKER, 1000, q, run_worker)
  worker.v1, worker.v2 = ID_HANDLER_A, 0
  q = new_packet(nil, ID_DEVICE_A, KIND_DEVICE)
  q = new_packet(q, ID_DEVICE_A, KIND_DEVICE)
  q = new_packet(q, ID_DEVICE_A, KIND_DEVICE)
  add_task(ID_HANDLER_A, 2000, q, run_handler)
  q = new_packet(nil, ID_DEVICE_B, KIND_DEVICE)
  q = new_packet(q, ID_DEVICE_B, KIND_DEVICE)
  q = new_packet(q, ID_DEVICE_B, KIND_DEVICE)
  add_task(ID_HANDLER_B, 3000, q, run_handler)
  add_task(ID_DEVICE_A, 4000, nil, run_device)
  add_task(ID_DEVICE_B, 5000, nil, run_device)
  schedule()
end

local queued, held = 0, 0
for _ = 1, 20 do
  richards(10000)
  queued = queued + queue_count
  held = held + hold_count
end
print(string.format("%d %d %d %d", queue_count, hold_count, queued, held))
