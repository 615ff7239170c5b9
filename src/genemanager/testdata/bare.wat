;; A gene without an allocator ("__new", the class-id globals) or "__collect".
(module
  (memory (export "memory") 1)
  (func (export "clearOrluneToolParams") (param i32))
  (func (export "setOrluneToolParam") (param i32 i32 i32))
  (func (export "executeOrluneTool") (param i32) (result i32) (i32.const 0)))
