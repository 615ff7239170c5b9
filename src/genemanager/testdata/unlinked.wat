;; A gene importing a host function that no host module offers.
(module
  (import "index" "notAHostFunction" (func (param i32) (result i32)))
  (func (export "executeOrluneTool") (param i32) (result i32) (i32.const 0)))
