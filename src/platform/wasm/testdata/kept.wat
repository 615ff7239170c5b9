;; Start code that reaches no host function, in a module whose table no code writes: what the start
;; code leaves (a global, an exported global, a memory word) is what every instance begins with.
(module
  (type $r (func (result i32)))
  (memory 1)
  (global $g (mut i32) (i32.const 1))
  (global $h (export "h") (mut i64) (i64.const 2))
  (table 1 funcref)
  (elem (i32.const 0) $seven)
  (func $seven (result i32) (i32.const 7))
  (func $init
    (global.set $g (i32.const 5))
    (global.set $h (i64.const 6))
    (i32.store (i32.const 100) (i32.const 42))
    ;; A second word pages away, which a fresh instance must find as well.
    (i32.store (i32.const 40000) (i32.const 8)))
  (start $init)
  ;; 5 + 42 + 8 + 0 + 7 in a fresh instance.
  (func (export "peek") (result i32)
    (i32.add (i32.add (i32.add (global.get $g) (i32.load (i32.const 100))) (i32.load (i32.const 40000)))
             (i32.add (i32.load (i32.const 60000)) (call_indirect (type $r) (i32.const 0)))))
  (func (export "poke")
    (global.set $g (i32.const 1000))
    (global.set $h (i64.const 1000))
    (i32.store (i32.const 100) (i32.const 9))
    (i32.store (i32.const 40000) (i32.const 0))
    (i32.store (i32.const 60000) (i32.const 1)))
  (func (export "grow") (result i32) (memory.grow (i32.const 1))))
