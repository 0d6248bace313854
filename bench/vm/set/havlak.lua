-- Havlak: a loop finder over a control-flow graph of nested diamonds and
-- loops (the graph of the classic loop-recognition benchmark, smaller): a
-- depth-first numbering, back edges told from the others by the numbering,
-- then each header's loop body gathered backwards from its back edges with
-- a union-find of the nodes already in inner loops. Nodes are tables with
-- lists of predecessors and successors; the loops are found 120 times.
local nodes = {}
local edge_count = 0

local function new_node()
  local v = {id = #nodes, preds = {}, succs = {}}
  nodes[#nodes + 1] = v
  return v
end

local function connect(a, b)
  a.succs[#a.succs + 1] = b
  b.preds[#b.preds + 1] = a
  edge_count = edge_count + 1
end

local function straight(start, n)
  local at = start
  for _ = 1, n do
    local b = new_node()
    connect(at, b)
    at = b
  end
  return at
end

local function diamond(start)
  local left, right, join = new_node(), new_node(), new_node()
  connect(start, left)
  connect(start, right)
  connect(left, join)
  connect(right, join)
  return join
end

local function base_loop(entry)
  local head = straight(entry, 1)
  local d1 = diamond(head)
  local d11 = straight(d1, 1)
  local d2 = diamond(d11)
  local foot = straight(d2, 1)
  connect(d2, d11)
  connect(d1, head)
  connect(foot, entry)
  return straight(foot, 1)
end

-- by preorder number (from 0)
local number, node_of, last = {}, {}, {}
local parent, header, kind, in_pool = {}, {}, {}, {}
local sizes = 0

local function find(x)
  local r = x
  while parent[r] ~= r do r = parent[r] end
  while parent[x] ~= r do
    local up = parent[x]
    parent[x] = r
    x = up
  end
  return r
end

local function number_nodes()
  for _, v in ipairs(nodes) do number[v] = -1 end
  local n = 1
  number[nodes[1]] = 0
  node_of[0] = nodes[1]
  local stack, next_succ = {nodes[1]}, {1}
  local sp = 1
  while sp > 0 do
    local v, k = stack[sp], next_succ[sp]
    if k <= #v.succs then
      next_succ[sp] = k + 1
      local w = v.succs[k]
      if number[w] < 0 then
        number[w] = n
        node_of[n] = w
        n = n + 1
        sp = sp + 1
        stack[sp], next_succ[sp] = w, 1
      end
    else
      last[number[v]] = n - 1
      sp = sp - 1
    end
  end
  return n
end

local function ancestor(w, v)
  return w <= v and v <= last[w]
end

local function find_loops()
  local n = number_nodes()
  for w = 0, n - 1 do
    parent[w], header[w], kind[w], in_pool[w] = w, 0, 0, -1
  end
  local loops = 0
  for w = n - 1, 0, -1 do
    local pool, work = {}, {}
    for _, p in ipairs(node_of[w].preds) do
      local v = number[p]
      if v >= 0 and ancestor(w, v) then
        if v == w then
          kind[w] = 1
        else
          local x = find(v)
          if in_pool[x] ~= w then
            in_pool[x] = w
            pool[#pool + 1] = x
            work[#work + 1] = x
          end
        end
      end
    end
    if #pool > 0 then kind[w] = 2 end
    while #work > 0 do
      local x = work[#work]
      work[#work] = nil
      for _, p in ipairs(node_of[x].preds) do
        local y = number[p]
        if y >= 0 and not ancestor(x, y) then
          local yd = find(y)
          if ancestor(w, yd) and yd ~= w and in_pool[yd] ~= w then
            in_pool[yd] = w
            pool[#pool + 1] = yd
            work[#work + 1] = yd
          end
        end
      end
    end
    if kind[w] ~= 0 then
      loops = loops + 1
      sizes = sizes + #pool + 1
      for _, x in ipairs(pool) do
        header[x] = w
        parent[x] = w
      end
    end
  end
  return loops
end

local start = new_node()
local exit = new_node()
local n = base_loop(start)
connect(n, exit)
for _ = 1, 2 do
  local top = new_node()
  connect(exit, top)
  n = top
  for _ = 1, 10 do
    local head = n
    n = straight(n, 1)
    for _ = 1, 12 do n = base_loop(n) end
    local bottom = straight(n, 1)
    connect(n, head)
    n = bottom
  end
  connect(n, exit)
end
local loops = 0
for _ = 1, 120 do loops = find_loops() end
local check = 0
for w = 0, #nodes - 1 do check = check + header[w] * (w % 7 + 1) end
print(string.format("%d %d %d %d %d", #nodes, edge_count, loops, sizes, check))
