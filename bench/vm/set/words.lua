-- Loops over a string and loops with calls: words, vowels and a hash.
local function is_vowel(c) return c == 97 or c == 101 or c == 105 or c == 111 or c == 117 end
local function mix(h, c) return (h * 31 + c) % 16777216 end
local text = string.rep("the quick brown fox jumps ", 100)
local words, vowels, h = 0, 0, 0
local byte = string.byte
for _ = 1, 300 do
  local inword = false
  for i = 1, #text do
    local c = byte(text, i)
    if c == 32 then
      inword = false
    else
      if not inword then words = words + 1 end
      inword = true
      if is_vowel(c) then vowels = vowels + 1 end
    end
    h = mix(h, c)
  end
end
print(words .. " " .. vowels .. " " .. h)
