-- A table of 1M Int keys, then a list of 1M by appending.
local m, n = {}, 0
for i = 0, 999999 do
  if m[i] == nil then n = n + 1 end
  m[i] = i
end
local v = {}
for i = 0, 999999 do v[#v + 1] = i end
print(n, #v)
