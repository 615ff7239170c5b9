;; A start function that reaches a host function which calls an export back.
(module
  (import "env" "ask" (func $ask (result i32)))
  (memory (export "memory") 1)
  (global $answer (export "answer") (mut i32) (i32.const 0))
  (func (export "alloc") (param i32) (result i32) (i32.add (local.get 0) (i32.const 1000)))
  (func $init (global.set $answer (call $ask)))
  (start $init))
