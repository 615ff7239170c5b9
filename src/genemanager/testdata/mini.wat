;; A gene written by hand that speaks the export protocol with a bump allocator,
;; for the failure paths real genes do not take. Item index i behaves the same
;; for every kind: 0 answers (true, last name set, last value set), 1 answers no
;; response, 2 traps, 3 tells the host and spins without entering a function,
;; 4 exits through the host with code 7, 5 answers a message that is no text,
;; 6 answers but makes "__collect" tell the host and spin, 7 aborts, 8 traps when a parameter is
;; set, 9 traps when the parameters are cleared. Tasks have no response
;; exports; resources have no "getOrluneResourceResponseData". A few getters
;; answer what real genes never do: the index as a truth value, address 0 for a
;; text or list, and a setting that is no JSON.
(module
  (import "index" "testExit" (func $exit))
  (import "index" "testStarted" (func $started))
  (import "env" "abort" (func $abort (param i32 i32 i32 i32)))
  (memory (export "memory") 1)
  (global (export "TYPE_STRING") i32 (i32.const 2))
  (global (export "TYPE_ARRAYBUFFER") i32 (i32.const 1))
  (global (export "TYPE_BYTES") i32 (i32.const 3))
  (global $heap (mut i32) (i32.const 4096))
  (global $name (mut i32) (i32.const 0))
  (global $value (mut i32) (i32.const 0))
  (global $collect_spins (mut i32) (i32.const 0))
  ;; "boom" and "mini.ts" as texts with their headers.
  (data (i32.const 1048) "\02\00\00\00\08\00\00\00b\00o\00o\00m\00")
  (data (i32.const 1096) "\02\00\00\00\0e\00\00\00m\00i\00n\00i\00.\00t\00s\00")

  (func $new (export "__new") (param $size i32) (param $id i32) (result i32)
    (local $p i32)
    (local.set $p (i32.add (global.get $heap) (i32.const 20)))
    (i32.store (i32.sub (local.get $p) (i32.const 8)) (local.get $id))
    (i32.store (i32.sub (local.get $p) (i32.const 4)) (local.get $size))
    (global.set $heap
      (i32.and (i32.add (i32.add (local.get $p) (local.get $size)) (i32.const 7)) (i32.const -8)))
    (local.get $p))

  ;; Reaching a host function that acts outside the instance makes the host
  ;; run it at the end of every call.
  (func (export "__collect")
    (if (global.get $collect_spins) (then (call $started)))
    (loop $spin (br_if $spin (global.get $collect_spins))))

  (func $clear (param $i i32)
    (if (i32.eq (local.get $i) (i32.const 9)) (then unreachable))
    (global.set $name (i32.const 0))
    (global.set $value (i32.const 0)))

  (func $set (param $i i32) (param $k i32) (param $v i32)
    (if (i32.eq (local.get $i) (i32.const 8)) (then unreachable))
    (global.set $name (local.get $k))
    (global.set $value (local.get $v)))

  (func $response (param $success i32) (param $message i32) (param $data i32) (result i32)
    (local $r i32)
    (local.set $r (call $new (i32.const 12) (i32.const 9)))
    (i32.store (local.get $r) (local.get $success))
    (i32.store offset=4 (local.get $r) (local.get $message))
    (i32.store offset=8 (local.get $r) (local.get $data))
    (local.get $r))

  (func $execute (param $i i32) (result i32)
    (if (i32.eq (local.get $i) (i32.const 1)) (then (return (i32.const 0))))
    (if (i32.eq (local.get $i) (i32.const 2)) (then unreachable))
    (if (i32.eq (local.get $i) (i32.const 3)) (then (call $started) (loop $forever (br $forever))))
    (if (i32.eq (local.get $i) (i32.const 4)) (then (call $exit) (return (i32.const 0))))
    (call $response (i32.const 1) (global.get $name) (global.get $value)))

  (func $execute_more (param $i i32) (result i32)
    (if (i32.eq (local.get $i) (i32.const 5))
      (then (return (call $response (i32.const 1) (i32.const 3) (i32.const 3)))))
    (if (i32.eq (local.get $i) (i32.const 6))
      (then
        (global.set $collect_spins (i32.const 1))
        (return (call $response (i32.const 1) (i32.const 1056) (i32.const 1056)))))
    (call $abort (i32.const 1056) (i32.const 1104) (i32.const 12) (i32.const 5))
    unreachable)

  (func $run (param $i i32) (result i32)
    (if (i32.ge_u (local.get $i) (i32.const 5))
      (then (if (i32.le_u (local.get $i) (i32.const 7))
        (then (return (call $execute_more (local.get $i)))))))
    (call $execute (local.get $i)))

  (func $success (param $r i32) (result i32) (i32.load (local.get $r)))
  (func $message (param $r i32) (result i32) (i32.load offset=4 (local.get $r)))
  (func $data (param $r i32) (result i32) (i32.load offset=8 (local.get $r)))

  (export "clearOrluneToolParams" (func $clear))
  (export "setOrluneToolParam" (func $set))
  (export "executeOrluneTool" (func $run))
  (export "getOrluneToolResponseSuccess" (func $success))
  (export "getOrluneToolResponseMessage" (func $message))
  (export "getOrluneToolResponseData" (func $data))

  (export "clearOrluneTaskParams" (func $clear))
  (export "setOrluneTaskParam" (func $set))
  (export "executeOrluneTask" (func $run))

  (export "clearOrlunePromptParams" (func $clear))
  (export "setOrlunePromptParam" (func $set))
  (export "executeOrlunePrompt" (func $run))
  (export "getOrlunePromptResponseSuccess" (func $success))
  (export "getOrlunePromptResponseMessage" (func $message))
  (export "getOrlunePromptResponseData" (func $data))

  (export "clearOrluneResourceParams" (func $clear))
  (export "setOrluneResourceParam" (func $set))
  (export "executeOrluneResource" (func $run))
  (export "getOrluneResourceResponseSuccess" (func $success))
  (export "getOrluneResourceResponseMessage" (func $message))

  (func (export "getOrluneToolHasTool") (param i32) (result i32) (local.get 0))
  (func (export "getOrluneToolName") (param i32) (result i32) (i32.const 0))
  (func (export "getOrluneToolParameterEnum") (param i32 i32) (result i32) (i32.const 0))
  (func (export "getOrluneTaskParameterEnum") (param i32 i32) (result i32) (i32.const 0))
  (func (export "getOrluneModuleSetting") (param i32) (result i32) (i32.const 1056)))
