;; A gene that offers nothing: no tools, and no other getters.
(module
  (func (export "getOrluneModuleToolsLength") (result i32) (i32.const 0)))
