// Host imports reached from exports, directly and through a closure table, and one never used.
@external("fileio", "readFile")
declare function readFile(path: i32): i32;
@external("fileio", "writeFile")
declare function writeFile(path: i32, data: i32): void;
@external("http", "fetch")
declare function fetch(url: i32): i32;
@external("crypto", "hash")
declare function hash(data: i32): i32;

function helper(x: i32): i32 {
  return readFile(x) + fetch(x);
}

const table: Array<(x: i32) => i32> = [helper, (x: i32): i32 => x * 2];

export function run(x: i32, which: i32): i32 {
  writeFile(x, x);
  return table[which](x);
}

export function direct(x: i32): i32 {
  return helper(x);
}
