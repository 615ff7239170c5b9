;; A gene whose start code never returns and never enters another function.
(module
  (func (export "_start") (loop $forever (br $forever)))
  (func (export "getOrluneModuleToolsLength") (result i32) (i32.const 0)))
