import functools
print(functools.reduce(lambda a, x: a + x, range(10000000), 0))
