-- The engine benchmark's loop: N iterations of add, compare and branch.
local n = tonumber(arg[1]) or 10000000
local acc, i = 0, 0
while i < n do
  acc = acc + i
  i = i + 1
end
print(acc)
