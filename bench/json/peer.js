// The node peer of the JSON benchmark. Usage: node peer.js read|read_write|small_maps
'use strict';
const fs = require('fs');
const mode = process.argv[2];
if (mode === 'read') {
  console.log(JSON.parse(fs.readFileSync('doc.json', 'utf8')).length);
} else if (mode === 'read_write') {
  console.log(JSON.stringify(JSON.parse(fs.readFileSync('doc.json', 'utf8'))).length);
} else {
  let acc = 0;
  for (let i = 0; i < 100000; i++) {
    const m = { id: i, name: 'user' + i, email: 'user' + i + '@example.com', active: i % 2 === 0, score: i * 0.5, tags: ['a', 'b'] };
    acc += JSON.parse(JSON.stringify(m)).id;
  }
  console.log(acc);
}
