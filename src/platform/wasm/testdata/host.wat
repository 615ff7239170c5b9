;; Host calls of every value type, memory, globals, traps and endless loops.
(module
  (import "env" "i32" (func $h_i32 (param i32) (result i32)))
  (import "env" "i64" (func $h_i64 (param i64) (result i64)))
  (import "env" "f32" (func $h_f32 (param f32) (result f32)))
  (import "env" "f64" (func $h_f64 (param f64) (result f64)))
  (import "env" "mix" (func $h_mix (param i32 i64 f32 f64) (result f64)))
  (import "env" "fill" (func $h_fill (param i32 i32)))
  (import "env" "tick" (func $h_tick))
  (import "env" "started" (func $h_started))

  (memory (export "memory") 1)
  (data (i32.const 16) "hello")

  (global (export "g_i32") i32 (i32.const -7))
  (global (export "g_i64") i64 (i64.const 0x1122334455667788))
  (global (export "g_f32") f32 (f32.const 1.5))
  (global (export "g_f64") f64 (f64.const -2.25))
  (global $counter (export "counter") (mut i32) (i32.const 0))

  (func (export "call_i32") (param i32) (result i32) (call $h_i32 (local.get 0)))
  (func (export "call_i64") (param i64) (result i64) (call $h_i64 (local.get 0)))
  (func (export "call_f32") (param f32) (result f32) (call $h_f32 (local.get 0)))
  (func (export "call_f64") (param f64) (result f64) (call $h_f64 (local.get 0)))
  (func (export "call_mix") (param i32 i64 f32 f64) (result f64)
    (call $h_mix (local.get 0) (local.get 1) (local.get 2) (local.get 3)))
  (func (export "pair") (param i32) (result i32 i64)
    (local.get 0) (i64.extend_i32_s (local.get 0)))

  ;; Asks the host to fill [ptr, ptr+len) and answers the sum of the bytes.
  (func (export "fill_and_sum") (param $ptr i32) (param $len i32) (result i32)
    (local $i i32) (local $sum i32)
    (call $h_fill (local.get $ptr) (local.get $len))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $i) (local.get $len)))
        (local.set $sum (i32.add (local.get $sum)
          (i32.load8_u (i32.add (local.get $ptr) (local.get $i)))))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next)))
    (local.get $sum))
  (func (export "load") (param i32) (result i32) (i32.load (local.get 0)))
  (func (export "bump") (result i32)
    (global.set $counter (i32.add (global.get $counter) (i32.const 1)))
    (global.get $counter))
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))

  ;; A table slot that a call can change: slot 0 starts as $one.
  (type $answer (func (result i32)))
  (table $slots 2 funcref)
  (elem (table $slots) (i32.const 0) func $one)
  (elem declare func $two)
  (func $one (result i32) (i32.const 1))
  (func $two (result i32) (i32.const 2))
  (func (export "set_slot") (table.set $slots (i32.const 0) (ref.func $two)))
  (func (export "call_slot") (result i32) (call_indirect $slots (type $answer) (i32.const 0)))
  (func (export "grow_slots") (result i32) (table.grow $slots (ref.func $two) (i32.const 1)))
  (func (export "slot_count") (result i32) (table.size $slots))

  (func (export "trap") (unreachable))
  (func (export "divide") (param i32 i32) (result i32) (i32.div_s (local.get 0) (local.get 1)))
  (func $recurse (export "recurse") (param i32) (result i32)
    (i32.add (i32.const 1) (call $recurse (i32.add (local.get 0) (i32.const 1)))))
  ;; Grows memory a page at a time until growth fails, then traps.
  (func (export "bomb")
    (loop $more
      (br_if $more (i32.ne (memory.grow (i32.const 16)) (i32.const -1))))
    (unreachable))

  ;; Endless: without calls, with host calls, and with calls of its own functions.
  (func (export "spin") (call $h_started) (loop $l (br $l)))
  (func (export "spin_host") (call $h_started) (loop $l (call $h_tick) (br $l)))
  (func $step (param i32) (result i32) (i32.add (local.get 0) (i32.const 1)))
  (func (export "spin_calls") (local $n i32)
    (call $h_started)
    (loop $l (local.set $n (call $step (local.get $n))) (br $l))))
