m = {}
for i in range(1000000):
    m[i] = i
v = []
for i in range(1000000):
    v.append(i)
print(len(m), len(v))
