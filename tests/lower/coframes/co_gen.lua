-- The Lua twin of tests/lower/programs/co_gen.zirk.
local out = 0
local g = coroutine.create(function(n)
    local i = 1
    while i <= n do
        out = i
        coroutine.yield()
        i = i + 1
    end
end)
local sum = 0
local first = true
while true do
    if first then coroutine.resume(g, 10); first = false else coroutine.resume(g) end
    if coroutine.status(g) == "dead" then break end
    print(out)
    sum = sum + out
end
print(string.format("sum %d done %d", sum, coroutine.status(g) == "dead" and 1 or 0))
