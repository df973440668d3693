print(len(",".join(map(str, range(200000)))))
