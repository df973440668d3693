import itertools
def interpose(sep, it):
    first = True
    for x in it:
        if not first:
            yield sep
        first = False
        yield x
print(sum(1 for _ in interpose(",", range(200000))))
