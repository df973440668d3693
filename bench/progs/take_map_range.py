from itertools import count, islice
print(sum(islice((x + 1 for x in count()), 10000000)))
