### A sequence handed to a function that consumes it is not kept alive by the caller: walking 10,000,000 elements through reduce stays far below what keeping the walked part takes (over a gigabyte), given with -e and as a file
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk reduce
reduce bounded
[status 0]

### The same walk through reduce over an endless source cut by take stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "reduce over take"
reduce over take bounded
[status 0]

### The same walk through count over filter stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "count over filter"
count over filter bounded
[status 0]

### The same walk through nth stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk nth
nth bounded
[status 0]

### The same walk through dorun stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk dorun
dorun bounded
[status 0]

### The same walk through doseq stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk doseq
doseq bounded
[status 0]

### The same walk through some stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk some
some bounded
[status 0]

### The same walk through a let local handed to reduce stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "let local"
let local bounded
[status 0]

### The same walk through a function that loops over its argument, called from another stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "walk in a function"
walk in a function bounded
[status 0]

### The take/filter/map pipeline over an endless source stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "pipeline"
pipeline bounded
[status 0]

### Eager partition keeps its parts but not the walked source
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "partition"
partition bounded
[status 0]

### Counting a concatenation whose last collection is handed over as it is stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "concat"
concat bounded
[status 0]

### mapcat stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "mapcat"
mapcat bounded
[status 0]

### interpose stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "interpose"
interpose bounded
[status 0]

### reduce handed a sequence it does not walk by its stages keeps only what it has not passed
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "reduce over a map of two"
reduce over a map of two bounded
[status 0]

### A walk inside a future stays bounded
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "in a future"
in a future bounded
[status 0]

### reduce building a set through a transient keeps only the set, not the walked source
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "reduce into a set"
reduce into a set bounded
[status 0]

### reduce whose step only assocs onto its accumulator keeps only the map, not the walked source
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "reduce with assoc"
reduce with assoc bounded
[status 0]

### reduce over a map of a lazy sequence of another kind keeps only what it has not walked yet
%unsanitized
$ ulimit -v 3000000; python3 walk_memory.py qk "reduce over a map of concat"
reduce over a map of concat bounded
[status 0]
