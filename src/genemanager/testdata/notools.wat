;; A gene without "getOrluneModuleToolsLength" that offers a prompt, whose
;; secret count traps and whose second setting traps.
(module
  (memory (export "memory") 1)
  (global (export "TYPE_STRING") i32 (i32.const 2))
  (global $solo i32 (i32.const 1044))
  (global $kept i32 (i32.const 1076))
  ;; "Solo", and {"name":"kept","type":"string","defaultValue":"v"}.
  (data (i32.const 1024) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00S\00o\00l\00o\00")
  (data (i32.const 1056) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\64\00\00\00{\00\22\00n\00a\00m\00e\00\22\00:\00\22\00k\00e\00p\00t\00\22\00,\00\22\00t\00y\00p\00e\00\22\00:\00\22\00s\00t\00r\00i\00n\00g\00\22\00,\00\22\00d\00e\00f\00a\00u\00l\00t\00V\00a\00l\00u\00e\00\22\00:\00\22\00v\00\22\00}\00")
  (func (export "getOrluneModuleSecretsDescription") (result i32) (global.get $solo))
  (func (export "getOrluneModuleSecretsLength") (result i32) unreachable)
  (func (export "getOrluneModuleSettingsLength") (result i32) (i32.const 2))
  (func (export "getOrluneModuleSetting") (param i32) (result i32)
    (if (local.get 0) (then unreachable))
    (global.get $kept))
  (func (export "getOrluneModulePromptsLength") (result i32) (i32.const 1))
  (func (export "getOrlunePromptName") (param i32) (result i32) (global.get $solo))
  (func (export "getOrlunePromptDescription") (param i32) (result i32) (global.get $solo)))
