;; Imports that a gene can and cannot reach, for the permissions derived from
;; them: readFile from an export, deleteFile through a helper, getSetting from
;; the start function, mkdir from a function that is reached only through the
;; table (as a gene's tool bodies are), writeFile only from code nothing calls,
;; cryptoRandomUUID and sqlQuery in the table themselves (an indirect call uses
;; the type of the first only), getSecret from an export but under "env",
;; regexMatch from an export, notInTable from an export although no
;; host-function table holds it.
(module
  (type $v_i (func (result i32)))
  (import "fileio" "readFile" (func $readFile (param i32) (result i32)))
  (import "index" "deleteFile" (func $deleteFile (param i32)))
  (import "index" "writeFile" (func $writeFile (param i32 i32)))
  (import "crypto" "cryptoRandomUUID" (func $uuid (type $v_i)))
  (import "sql" "sqlQuery" (func $sqlQuery (param i32 i32) (result i32)))
  (import "env" "getSecret" (func $envSecret (param i32) (result i32)))
  (import "regex" "regexMatch" (func $regexMatch (param i32 i32) (result i32)))
  (import "OrluneSDK" "notInTable" (func $notInTable))
  (import "core" "getSetting" (func $getSetting (param i32 i32) (result i32)))
  (import "fileio" "mkdir" (func $mkdir (param i32 i32) (result i32)))
  (table 3 funcref)
  (elem (i32.const 0) $uuid $sqlQuery $toolBody)
  (start $atStart)
  (func $atStart (drop (call $getSetting (i32.const 0) (i32.const 0))))
  (func $toolBody (type $v_i) (call $mkdir (i32.const 0) (i32.const 0)))
  (func $cleanup (param i32) (call $deleteFile (local.get 0)))
  (func $never (call $writeFile (i32.const 0) (i32.const 0)))
  (func (export "run") (param i32) (result i32)
    (call $cleanup (local.get 0))
    (drop (call $envSecret (local.get 0)))
    (drop (call $regexMatch (local.get 0) (local.get 0)))
    (call $notInTable)
    (drop (call_indirect (type $v_i) (local.get 0)))
    (call $readFile (local.get 0))))
