print(sum(map(lambda x: x + 1, range(1000000))))
