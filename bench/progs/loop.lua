-- The engine benchmark's loop: N iterations of add, compare and branch, as
-- a numeric for.
local n = tonumber(arg[1]) or 10000000
local acc = 0
for i = 0, n - 1 do
  acc = acc + i
end
print(acc)
