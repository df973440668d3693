// The Transit peer of tests/run_transit_peer.sh, run with node over the
// published JavaScript implementation (tests/node_modules).
//   node transit_peer.js back IN OUT   reads each Transit text of the JSON
//                                      array IN and writes it again, into OUT
//   node transit_peer.js make OUT      writes [text, expected] pairs: Transit
//                                      written here, and the value qk must
//                                      read from it, as qk source
'use strict';
const fs = require('fs');
const path = require('path');
const transit = require(path.join(__dirname, '..', 'node_modules', 'transit-js'));

const [mode, a, b] = process.argv.slice(2);

if (mode === 'back') {
  const r = transit.reader('json');
  const out = JSON.parse(fs.readFileSync(a, 'utf8')).map((text) => transit.writer('json').write(r.read(text)));
  fs.writeFileSync(b, JSON.stringify(out));
} else if (mode === 'make') {
  const kw = transit.keyword, sym = transit.symbol;
  const range = (n) => Array.from({ length: n }, (_, i) => i);
  const pad = (i) => String(i).padStart(4, '0');
  const cases = [
    [kw('abc'), ':abc'],
    [[kw('abcd'), kw('abcd'), sym('sy'), sym('sy')], "[:abcd :abcd 'sy 'sy]"],
    [transit.map([kw('a'), 1, 'bb', [2.5, null, true]]), '{:a 1 "bb" [2.5 nil true]}'],
    [transit.map([[1, 2], 'x', null, 'y']), '{[1 2] "x" nil "y"}'],
    [transit.map([transit.map([kw('k'), 1]), kw('v')]), '{{:k 1} :v}'],
    [transit.set([1, 'two', kw('three')]), '#{1 "two" :three}'],
    [transit.list([1, transit.list([]), []]), "'(1 () [])"],
    [['~tilde', '^hat', '`tick', ''], '["~tilde" "^hat" "`tick" ""]'],
    // Cache lengths in UTF-16 code units: "~:é" (four bytes, three units)
    // is not cached, "ab😀" (four units) is.
    [[kw('é'), kw('é'), kw('abcd'), kw('abcd'), transit.map(['é', 1, 'éé€', 2, 'ab😀', 3]),
      transit.map(['é', 1, 'éé€', 2, 'ab😀', 3])],
      '[:é :é :abcd :abcd {"é" 1 "éé€" 2 "ab😀" 3} {"é" 1 "éé€" 2 "ab😀" 3}]'],
    // Map keys written as strings by the value rules are cached as keys.
    [[transit.map([transit.integer('9007199254740993'), 1]), kw('abcd'), kw('abcd')],
      '[{9007199254740993 1} :abcd :abcd]'],
    [[transit.map([transit.bigInt('123456789012345678901234'), 1]), kw('abcd'), kw('abcd')],
      '[{123456789012345678901234N 1} :abcd :abcd]'],
    [[transit.map([transit.bigDec('1.5'), 1]), kw('abcd'), kw('abcd')], '[{1.5 1} :abcd :abcd]'],
    // Binary data ("~b" and base64) is a String of its bytes.
    [[new Uint8Array([0, 1, 2, 255]), new Uint8Array([]), kw('abcd'), kw('abcd')],
      '[(io/decode :hex "000102ff") "" :abcd :abcd]'],
    [transit.map([kw('bytes'), new Uint8Array([104, 105])]), '{:bytes "hi"}'],
    [new Date(946728000000), '"~m946728000000"'],
    [transit.uuid('5a2cbea3-e8c6-428b-b525-21239370dd55'), '"~u5a2cbea3-e8c6-428b-b525-21239370dd55"'],
    [transit.integer('9007199254740993'), '9007199254740993'],
    [transit.integer('-9223372036854775808'), '-9223372036854775808'],
    [transit.bigInt('123456789012345678901234'), '123456789012345678901234N'],
    [transit.tagged('point', [1, 2]), '[1 2]'],
    [[1e21, 1e-7, -0.5, 123456.789], '[1e21 1e-7 -0.5 123456.789]'],
    ['<&>\u2028\u00e9\ud83d\ude00', '"<&>\u2028\u00e9\ud83d\ude00"'],
    // The cache past one digit (44 entries) and past its size (1936), when
    // both sides start again from "^0".
    [range(50).flatMap((i) => [kw('kw' + pad(i)), kw('kw' + pad(i))]),
      '(vec (mapcat (fn [i] (repeat 2 (keyword (str "kw" (format "%04d" i))))) (range 50)))'],
    [range(2000).flatMap((i) => [kw('kw' + pad(i)), kw('kw' + pad(i))]),
      '(vec (mapcat (fn [i] (repeat 2 (keyword (str "kw" (format "%04d" i))))) (range 2000)))'],
    [range(3).map(() => transit.map(range(1940).flatMap((i) => ['key' + pad(i), i]))),
      '(vec (repeat 3 (zipmap (map #(str "key" (format "%04d" %)) (range 1940)) (range 1940))))'],
  ];
  fs.writeFileSync(a, JSON.stringify(cases.map(([v, want]) => [transit.writer('json').write(v), want])));
} else {
  console.error('usage: transit_peer.js back IN OUT | make OUT');
  process.exit(2);
}
