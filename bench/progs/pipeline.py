import itertools
print(sum(itertools.islice((x for x in (3 * i for i in itertools.count()) if x % 2 == 0), 1000000)))
