print(sum(filter(lambda x: x % 2 == 0, range(1000000))))
