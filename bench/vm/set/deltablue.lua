-- DeltaBlue: the incremental constraint solver. Variables linked by stay,
-- edit, equality and scale constraints of seven strengths; adding or removing
-- a constraint walks the graph to keep the strongest constraints satisfied,
-- then a plan of the satisfied constraints is run to propagate new values.
-- A chain of equalities and a projection of scaled pairs, 8 rounds.
local REQUIRED, STRONG_PREFERRED, PREFERRED, STRONG_DEFAULT, NORMAL, WEAK_DEFAULT, WEAKEST = 0, 1, 2, 3, 4, 5, 6
local NONE, FORWARD, BACKWARD = 0, 1, 2

local function stronger(a, b) return a < b end
local function weaker(a, b) return a > b end
local function weakest_of(a, b) if a > b then return a end return b end

local current_mark = 0
local function new_mark()
  current_mark = current_mark + 1
  return current_mark
end

local Variable = {}
Variable.__index = Variable
local function new_variable(value)
  return setmetatable({value = value, constraints = {}, determined_by = nil, mark = 0,
                       walk_strength = WEAKEST, stay = true}, Variable)
end
function Variable:add_constraint(c)
  local cs = self.constraints
  cs[#cs + 1] = c
end
function Variable:remove_constraint(c)
  local cs = self.constraints
  for i = 1, #cs do
    if cs[i] == c then table.remove(cs, i) break end
  end
  if self.determined_by == c then self.determined_by = nil end
end

local incremental_add, incremental_remove, add_propagate

-- Unary constraints: stay and edit
local Unary = {}
Unary.__index = Unary
local function new_unary(v, strength, is_input)
  local c = setmetatable({output_var = v, strength = strength, satisfied = false, is_input = is_input}, Unary)
  v:add_constraint(c)
  incremental_add(c)
  return c
end
function Unary:choose_method(mark)
  local o = self.output_var
  self.satisfied = o.mark ~= mark and stronger(self.strength, o.walk_strength)
end
function Unary:is_satisfied() return self.satisfied end
function Unary:mark_inputs(mark) end
function Unary:output() return self.output_var end
function Unary:execute() end
function Unary:recalculate()
  local o = self.output_var
  o.walk_strength = self.strength
  o.stay = not self.is_input
end
function Unary:mark_unsatisfied() self.satisfied = false end
function Unary:inputs_known(mark) return true end
function Unary:remove_from_graph()
  self.output_var:remove_constraint(self)
  self.satisfied = false
end

-- Binary constraints: equality, and scale with its two extra inputs
local Binary = {}
Binary.__index = Binary
local function new_binary(v1, v2, strength, scale, offset)
  local c = setmetatable({v1 = v1, v2 = v2, strength = strength, direction = NONE,
                          scale = scale, offset = offset, is_input = false}, Binary)
  v1:add_constraint(c)
  v2:add_constraint(c)
  if scale then
    scale:add_constraint(c)
    offset:add_constraint(c)
  end
  incremental_add(c)
  return c
end
function Binary:choose_method(mark)
  local v1, v2, s = self.v1, self.v2, self.strength
  if v1.mark == mark then
    if v2.mark ~= mark and stronger(s, v2.walk_strength) then self.direction = FORWARD else self.direction = NONE end
  elseif v2.mark == mark then
    if v1.mark ~= mark and stronger(s, v1.walk_strength) then self.direction = BACKWARD else self.direction = NONE end
  elseif weaker(v1.walk_strength, v2.walk_strength) then
    if stronger(s, v1.walk_strength) then self.direction = BACKWARD else self.direction = NONE end
  else
    if stronger(s, v2.walk_strength) then self.direction = FORWARD else self.direction = BACKWARD end
  end
end
function Binary:is_satisfied() return self.direction ~= NONE end
function Binary:input()
  if self.direction == FORWARD then return self.v1 end
  return self.v2
end
function Binary:output()
  if self.direction == FORWARD then return self.v2 end
  return self.v1
end
function Binary:mark_inputs(mark)
  self:input().mark = mark
  if self.scale then
    self.scale.mark = mark
    self.offset.mark = mark
  end
end
function Binary:execute()
  if self.scale then
    if self.direction == FORWARD then
      self.v2.value = self.v1.value * self.scale.value + self.offset.value
    else
      self.v1.value = math.floor((self.v2.value - self.offset.value) / self.scale.value)
    end
  else
    self:output().value = self:input().value
  end
end
function Binary:recalculate()
  local i, o = self:input(), self:output()
  o.walk_strength = weakest_of(self.strength, i.walk_strength)
  o.stay = i.stay
  if self.scale then o.stay = o.stay and self.scale.stay and self.offset.stay end
  if o.stay then self:execute() end
end
function Binary:mark_unsatisfied() self.direction = NONE end
function Binary:inputs_known(mark)
  local i = self:input()
  return i.mark == mark or i.stay or i.determined_by == nil
end
function Binary:remove_from_graph()
  self.v1:remove_constraint(self)
  self.v2:remove_constraint(self)
  if self.scale then
    self.scale:remove_constraint(self)
    self.offset:remove_constraint(self)
  end
  self.direction = NONE
end

-- Satisfies c if it can, marking its inputs; gives the constraint it overrode.
local function satisfy(c, mark)
  c:choose_method(mark)
  if not c:is_satisfied() then
    if c.strength == REQUIRED then error("could not satisfy a required constraint") end
    return nil
  end
  c:mark_inputs(mark)
  local o = c:output()
  local overridden = o.determined_by
  if overridden then overridden:mark_unsatisfied() end
  o.determined_by = c
  if not add_propagate(c, mark) then error("cycle encountered") end
  o.mark = mark
  return overridden
end

function incremental_add(c)
  local mark = new_mark()
  local overridden = satisfy(c, mark)
  while overridden do overridden = satisfy(overridden, mark) end
end

local function add_constraints_consuming_to(v, list)
  local determining = v.determined_by
  for _, c in ipairs(v.constraints) do
    if c ~= determining and c:is_satisfied() then list[#list + 1] = c end
  end
end

function add_propagate(c, mark)
  local todo, head = {c}, 1
  while head <= #todo do
    local d = todo[head]
    head = head + 1
    if d:output().mark == mark then
      incremental_remove(c)
      return false
    end
    d:recalculate()
    add_constraints_consuming_to(d:output(), todo)
  end
  return true
end

-- Frees the variable out and those its value flowed to; gives the
-- constraints left unsatisfied on the way.
local function remove_propagate_from(out)
  out.determined_by = nil
  out.walk_strength = WEAKEST
  out.stay = true
  local unsatisfied, todo, head = {}, {out}, 1
  while head <= #todo do
    local v = todo[head]
    head = head + 1
    for _, c in ipairs(v.constraints) do
      if not c:is_satisfied() then unsatisfied[#unsatisfied + 1] = c end
    end
    local determining = v.determined_by
    for _, nxt in ipairs(v.constraints) do
      if nxt ~= determining and nxt:is_satisfied() then
        nxt:recalculate()
        todo[#todo + 1] = nxt:output()
      end
    end
  end
  return unsatisfied
end

function incremental_remove(c)
  local out = c:output()
  c:mark_unsatisfied()
  c:remove_from_graph()
  local unsatisfied = remove_propagate_from(out)
  for strength = REQUIRED, WEAKEST - 1 do
    for _, u in ipairs(unsatisfied) do
      if u.strength == strength then incremental_add(u) end
    end
  end
end

local function destroy_constraint(c)
  if c:is_satisfied() then incremental_remove(c) end
  c:remove_from_graph()
end

local function make_plan(sources)
  local mark = new_mark()
  local plan, todo, head = {}, sources, 1
  while head <= #todo do
    local c = todo[head]
    head = head + 1
    local o = c:output()
    if o.mark ~= mark and c:inputs_known(mark) then
      plan[#plan + 1] = c
      o.mark = mark
      add_constraints_consuming_to(o, todo)
    end
  end
  return plan
end

local function plan_for(edit)
  local sources = {}
  if edit:is_satisfied() then sources[1] = edit end
  return make_plan(sources)
end

local function execute(plan)
  for i = 1, #plan do plan[i]:execute() end
end

local planned = 0

local function chain_test(n)
  local first, last, prev
  for i = 0, n do
    local v = new_variable(0)
    if prev then new_binary(prev, v, REQUIRED) end
    if i == 0 then first = v end
    if i == n then last = v end
    prev = v
  end
  new_unary(last, STRONG_DEFAULT, false)
  local edit = new_unary(first, PREFERRED, true)
  local plan = plan_for(edit)
  planned = planned + #plan
  local sum = 0
  for i = 0, 99 do
    first.value = i
    execute(plan)
    if last.value ~= i then error("chain test failed") end
    sum = sum + last.value
  end
  return sum
end

local function change(v, value)
  local edit = new_unary(v, PREFERRED, true)
  local plan = plan_for(edit)
  planned = planned + #plan
  for _ = 1, 10 do
    v.value = value
    execute(plan)
  end
  destroy_constraint(edit)
end

local function projection_test(n)
  local scale, offset = new_variable(10), new_variable(1000)
  local src, dst
  local dests = {}
  for i = 0, n - 1 do
    src = new_variable(i)
    dst = new_variable(i)
    dests[#dests + 1] = dst
    new_unary(src, NORMAL, false)
    new_binary(src, dst, REQUIRED, scale, offset)
  end
  change(src, 17)
  if dst.value ~= 1170 then error("projection 1 failed") end
  change(dst, 1050)
  if src.value ~= 5 then error("projection 2 failed") end
  change(scale, 5)
  local sum = 0
  for i = 0, n - 2 do
    if dests[i + 1].value ~= i * 5 + 1000 then error("projection 3 failed") end
    sum = sum + dests[i + 1].value
  end
  change(offset, 2000)
  for i = 0, n - 2 do
    if dests[i + 1].value ~= i * 5 + 2000 then error("projection 4 failed") end
    sum = sum + dests[i + 1].value
  end
  return sum
end

local total = 0
for _ = 1, 8 do
  total = total + chain_test(1000) + projection_test(1000)
end
print(total .. " " .. planned .. " " .. current_mark)
