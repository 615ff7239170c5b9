;; A gene written by hand whose getters fail where real genes never do, one
;; item or part at a time, so registration's rules for what to leave out can be
;; checked one by one; the comments say what each index answers. Texts and text
;; lists are AssemblyScript objects in the data segments below (a 20-byte header
;; whose last two words are the class id and the payload size, then UTF-16LE
;; code units; a list holds buffer, data start, byte length and length, its
;; buffer the addresses of its texts); the globals name their addresses. An
;; address of 0 answers a value that cannot be read.
(module
  (memory (export "memory") 1 64)
  (global (export "TYPE_STRING") i32 (i32.const 2))
  (global (export "TYPE_ARRAYBUFFER") i32 (i32.const 1))
  (global (export "TYPE_BYTES") i32 (i32.const 3))

  ;; $a for index 0, $b for 1, $c for 2 and above.
  (func $pick (param $i i32) (param $a i32) (param $b i32) (param $c i32) (result i32)
    (if (i32.eqz (local.get $i)) (then (return (local.get $a))))
    (if (i32.eq (local.get $i) (i32.const 1)) (then (return (local.get $b))))
    (local.get $c))
  (func $trap_at (param $i i32) (param $at i32)
    (if (i32.eq (local.get $i) (local.get $at)) (then unreachable)))

  ;; Secrets: the name at 1 is no text.
  (func (export "getOrluneModuleSecretsDescription") (result i32) (global.get $keys))
  (func (export "getOrluneModuleSecretsLength") (result i32) (i32.const 3))
  (func (export "getOrluneModuleSecret") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $key_a) (i32.const 0) (global.get $key_b)))

  ;; Settings: the one at 1 has the type "String", which is not accepted.
  (func (export "getOrluneModuleSettingsDescription") (result i32) (global.get $knobs))
  (func (export "getOrluneModuleSettingsLength") (result i32) (i32.const 3))
  (func (export "getOrluneModuleSetting") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $set_level) (global.get $set_mode) (global.get $set_label)))

  ;; Tools: 0 "alpha" in full; 1 "beta" without a title; 2 "alpha" again,
  ;; plain; 3 has no function. No "getOrluneToolIdempotent"; "OpenWorld" traps.
  (func (export "getOrluneModuleToolsLength") (result i32) (i32.const 4))
  (func (export "getOrluneToolHasTool") (param i32) (result i32)
    (i32.ne (local.get 0) (i32.const 3)))
  (func (export "getOrluneToolName") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $alpha) (global.get $beta) (global.get $alpha)))
  (func (export "getOrluneToolTitle") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $alpha_title) (i32.const 0) (global.get $alpha2_title)))
  (func (export "getOrluneToolDescription") (param i32) (result i32) (global.get $does_a))
  (func (export "getOrluneToolVersion") (param i32) (result i32) (global.get $v1))
  (func (export "getOrluneToolReadOnly") (param i32) (result i32) (i32.eqz (local.get 0)))
  (func (export "getOrluneToolCacheable") (param i32) (result i32) (i32.eqz (local.get 0)))
  (func (export "getOrluneToolDestructive") (param i32) (result i32)
    (i32.eq (local.get 0) (i32.const 2)))
  (func (export "getOrluneToolOpenWorld") (param i32) (result i32) unreachable)
  (func (export "getOrluneToolTaskSupport") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $required) (global.get $empty) (global.get $empty)))
  (func (export "getOrluneToolParameterCount") (param i32) (result i32)
    (select (i32.const 3) (i32.const 0) (i32.eqz (local.get 0))))
  (func (export "getOrluneToolIconCount") (param i32) (result i32)
    (select (i32.const 3) (i32.const 0) (i32.eqz (local.get 0))))

  ;; Tool 0's parameters: 0 "path" in full; 1 whose minimum length traps; 2 with
  ;; an empty name and nothing else.
  (func (export "getOrluneToolParameterName") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $path) (global.get $path) (global.get $empty)))
  (func (export "getOrluneToolParameterDescription") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $where) (global.get $where) (global.get $empty)))
  (func (export "getOrluneToolParameterDefault") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $tmp) (global.get $tmp) (global.get $empty)))
  (func (export "getOrluneToolParameterRequired") (param i32 i32) (result i32)
    (i32.eqz (local.get 1)))
  (func (export "getOrluneToolParameterEnum") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $ab) (global.get $ab) (global.get $none)))
  (func (export "getOrluneToolParameterMaxLength") (param i32 i32) (result i32)
    (call $pick (local.get 1) (i32.const 64) (i32.const 64) (i32.const 0)))
  (func (export "getOrluneToolParameterMinLength") (param i32 i32) (result i32)
    (call $trap_at (local.get 1) (i32.const 1))
    (i32.eqz (local.get 1)))

  ;; Tool 0's icons: 0 in full; 1 with an empty source; 2 whose type and sizes
  ;; are no values.
  (func (export "getOrluneToolIconSrc") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $a_png) (global.get $empty) (global.get $b_svg)))
  (func (export "getOrluneToolIconMimeType") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $image_png) (global.get $image_png) (i32.const 0)))
  (func (export "getOrluneToolIconSizes") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $sizes_a) (global.get $sizes_a) (i32.const 0)))

  ;; Tasks: 0 "job"; 1 has no function. Its parameters: 0 with only a name, 1
  ;; in full, 2 without a name. Its icons: 0 in full, 1 with an empty source.
  (func (export "getOrluneModuleTasksLength") (result i32) (i32.const 2))
  (func (export "getOrluneTaskHasTask") (param i32) (result i32) (i32.eqz (local.get 0)))
  (func (export "getOrluneTaskName") (param i32) (result i32) (global.get $job))
  (func (export "getOrluneTaskTitle") (param i32) (result i32) (global.get $job_title))
  (func (export "getOrluneTaskDescription") (param i32) (result i32) (global.get $runs))
  (func (export "getOrluneTaskVersion") (param i32) (result i32) (global.get $v2))
  (func (export "getOrluneTaskIdempotent") (param i32) (result i32) (i32.const 1))
  (func (export "getOrluneTaskParameterCount") (param i32) (result i32) (i32.const 3))
  (func (export "getOrluneTaskParameterName") (param i32 i32) (result i32)
    (call $pick (local.get 1) (global.get $n) (global.get $m) (i32.const 0)))
  (func (export "getOrluneTaskParameterDescription") (param i32 i32) (result i32)
    (call $pick (local.get 1) (i32.const 0) (global.get $m_desc) (global.get $m_desc)))
  (func (export "getOrluneTaskParameterRequired") (param i32 i32) (result i32)
    (call $trap_at (local.get 1) (i32.const 0))
    (i32.const 1))
  (func (export "getOrluneTaskParameterDefault") (param i32 i32) (result i32)
    (call $pick (local.get 1) (i32.const 0) (global.get $five) (global.get $five)))
  (func (export "getOrluneTaskParameterEnum") (param i32 i32) (result i32)
    (call $pick (local.get 1) (i32.const 0) (global.get $five_seven) (global.get $five_seven)))
  (func (export "getOrluneTaskIconCount") (param i32) (result i32) (i32.const 2))
  (func (export "getOrluneTaskIconSrc") (param i32 i32) (result i32)
    (select (global.get $t_png) (global.get $empty) (i32.eqz (local.get 1))))
  (func (export "getOrluneTaskIconMimeType") (param i32 i32) (result i32) (global.get $image_png))
  (func (export "getOrluneTaskIconSizes") (param i32 i32) (result i32) (global.get $sizes_t))

  ;; Prompts: 0 "ask" without a title, with one parameter; 1 with an empty
  ;; name; 2 "ask2" without a description.
  (func (export "getOrluneModulePromptsLength") (result i32) (i32.const 3))
  (func (export "getOrlunePromptName") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $ask) (global.get $empty) (global.get $ask2)))
  (func (export "getOrlunePromptDescription") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $asks) (global.get $asks) (i32.const 0)))
  (func (export "getOrlunePromptTitle") (param i32) (result i32) unreachable)
  (func (export "getOrlunePromptVersion") (param i32) (result i32) (global.get $v01))
  (func (export "getOrlunePromptParameterCount") (param i32) (result i32) (i32.const 1))
  (func (export "getOrlunePromptParameterName") (param i32 i32) (result i32) (global.get $topic))
  (func (export "getOrlunePromptParameterDescription") (param i32 i32) (result i32)
    (global.get $topic_desc))
  (func (export "getOrlunePromptParameterDefault") (param i32 i32) (result i32) (global.get $empty))
  (func (export "getOrlunePromptParameterRequired") (param i32 i32) (result i32) (i32.const 1))
  (func (export "getOrlunePromptParameterEnum") (param i32 i32) (result i32) (global.get $none))
  (func (export "getOrlunePromptParameterMaxLength") (param i32 i32) (result i32) (i32.const 10))
  (func (export "getOrlunePromptParameterMinLength") (param i32 i32) (result i32) (i32.const 0))

  ;; Resources: 0 with a name that needs escaping and no MIME type; 1 with an
  ;; empty name; 2 "r2" without a description.
  (func (export "getOrluneModuleResourcesLength") (result i32) (i32.const 3))
  (func (export "getOrluneResourceName") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $res_name) (global.get $empty) (global.get $r2)))
  (func (export "getOrluneResourceDescription") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $res_desc) (global.get $res_desc) (i32.const 0)))
  (func (export "getOrluneResourceMimeType") (param i32) (result i32) (i32.const 0))

  ;; Flows (Base64): 0 "Flow A" with the definition {"a":1}; 1 with an empty
  ;; name; 2 whose definition is not Base64; 3 whose name is not Base64.
  (func (export "getOrluneModuleFlowsLength") (result i32) (i32.const 4))
  (func $flow_name (param $i i32) (result i32)
    (if (i32.eq (local.get $i) (i32.const 3)) (then (return (global.get $not_b64))))
    (call $pick (local.get $i) (global.get $flow_a) (global.get $empty) (global.get $bad)))
  (func (export "getOrluneFlowName") (param i32) (result i32) (call $flow_name (local.get 0)))
  (func (export "getOrluneFlowDescription") (param i32) (result i32) (global.get $desc_b64))
  (func (export "getOrluneFlowVersion") (param i32) (result i32) (global.get $v1))
  (func (export "getOrluneFlowDefinition") (param i32) (result i32)
    (call $pick (local.get 0) (global.get $def_a) (global.get $def_empty) (global.get $def_bad)))

  ;; The texts and lists, laid out by a script.
  (global $keys i32 (i32.const 1044))  ;; 'Keys'
  (global $key_a i32 (i32.const 1076))  ;; 'KEY_A'
  (global $key_b i32 (i32.const 1108))  ;; 'KEY_B'
  (global $knobs i32 (i32.const 1140))  ;; 'Knobs'
  (global $set_level i32 (i32.const 1172))  ;; '{"name":"level","type":"number","description":"Level.","defaultValue":"3"}'
  (global $set_mode i32 (i32.const 1340))  ;; '{"name":"mode","type":"String","description":"Mode.","defaultValue":"x"}'
  (global $set_label i32 (i32.const 1508))  ;; '{"name":"label","type":"text","description":"Label.","defaultValue":"hi"}'
  (global $alpha i32 (i32.const 1676))  ;; 'alpha'
  (global $beta i32 (i32.const 1708))  ;; 'beta'
  (global $alpha_title i32 (i32.const 1740))  ;; 'Alpha'
  (global $alpha2_title i32 (i32.const 1772))  ;; 'Alpha again'
  (global $does_a i32 (i32.const 1820))  ;; 'Does a.'
  (global $v1 i32 (i32.const 1860))  ;; '1.0'
  (global $required i32 (i32.const 1892))  ;; 'required'
  (global $empty i32 (i32.const 1932))  ;; ''
  (global $path i32 (i32.const 1956))  ;; 'path'
  (global $where i32 (i32.const 1988))  ;; 'Where.'
  (global $tmp i32 (i32.const 2020))  ;; '/tmp'
  (global $ab i32 (i32.const 2132))  ;; ['a', 'b']
  (global $none i32 (i32.const 2196))  ;; []
  (global $a_png i32 (i32.const 2236))  ;; 'a.png'
  (global $image_png i32 (i32.const 2268))  ;; 'image/png'
  (global $sizes_a i32 (i32.const 2404))  ;; ['16x16', 'any']
  (global $b_svg i32 (i32.const 2444))  ;; 'b.svg'
  (global $job i32 (i32.const 2476))  ;; 'job'
  (global $runs i32 (i32.const 2508))  ;; 'Runs.'
  (global $job_title i32 (i32.const 2540))  ;; 'Job'
  (global $v2 i32 (i32.const 2572))  ;; '2.0'
  (global $n i32 (i32.const 2604))  ;; 'n'
  (global $m i32 (i32.const 2628))  ;; 'm'
  (global $m_desc i32 (i32.const 2652))  ;; 'M.'
  (global $five i32 (i32.const 2676))  ;; '5'
  (global $five_seven i32 (i32.const 2780))  ;; ['5', '7']
  (global $t_png i32 (i32.const 2820))  ;; 't.png'
  (global $sizes_t i32 (i32.const 2908))  ;; ['32x32']
  (global $ask i32 (i32.const 2948))  ;; 'ask'
  (global $ask2 i32 (i32.const 2980))  ;; 'ask2'
  (global $asks i32 (i32.const 3012))  ;; 'Asks.'
  (global $v01 i32 (i32.const 3044))  ;; '0.1'
  (global $topic i32 (i32.const 3076))  ;; 'topic'
  (global $topic_desc i32 (i32.const 3108))  ;; 'T.'
  (global $res_name i32 (i32.const 3132))  ;; 'a b/c:d@e;é'
  (global $r2 i32 (i32.const 3180))  ;; 'r2'
  (global $res_desc i32 (i32.const 3204))  ;; 'Res.'
  (global $flow_a i32 (i32.const 3236))  ;; 'RmxvdyBB'
  (global $bad i32 (i32.const 3276))  ;; 'QmFk'
  (global $not_b64 i32 (i32.const 3308))  ;; '!!'
  (global $desc_b64 i32 (i32.const 3332))  ;; 'RGVzYw=='
  (global $def_a i32 (i32.const 3372))  ;; 'eyJhIjoxfQ=='
  (global $def_empty i32 (i32.const 3420))  ;; 'e30='
  (global $def_bad i32 (i32.const 3452))  ;; 'e30'
  (data (i32.const 1024) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00K\00e\00y\00s\00")
  (data (i32.const 1056) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00K\00E\00Y\00_\00A\00")
  (data (i32.const 1088) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00K\00E\00Y\00_\00B\00")
  (data (i32.const 1120) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00K\00n\00o\00b\00s\00")
  (data (i32.const 1152) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\94\00\00\00{\00\22\00n\00a\00m\00e\00\22\00:\00\22\00l\00e\00v\00e\00l\00\22\00,\00\22\00t\00y\00p\00e\00\22\00:\00\22\00n\00u\00m\00b\00e\00r\00\22\00,\00\22\00d\00e\00s\00c\00r\00i\00p\00t\00i\00o\00n\00\22\00:\00\22\00L\00e\00v\00e\00l\00.\00\22\00,\00\22\00d\00e\00f\00a\00u\00l\00t\00V\00a\00l\00u\00e\00\22\00:\00\22\003\00\22\00}\00")
  (data (i32.const 1320) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\90\00\00\00{\00\22\00n\00a\00m\00e\00\22\00:\00\22\00m\00o\00d\00e\00\22\00,\00\22\00t\00y\00p\00e\00\22\00:\00\22\00S\00t\00r\00i\00n\00g\00\22\00,\00\22\00d\00e\00s\00c\00r\00i\00p\00t\00i\00o\00n\00\22\00:\00\22\00M\00o\00d\00e\00.\00\22\00,\00\22\00d\00e\00f\00a\00u\00l\00t\00V\00a\00l\00u\00e\00\22\00:\00\22\00x\00\22\00}\00")
  (data (i32.const 1488) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\92\00\00\00{\00\22\00n\00a\00m\00e\00\22\00:\00\22\00l\00a\00b\00e\00l\00\22\00,\00\22\00t\00y\00p\00e\00\22\00:\00\22\00t\00e\00x\00t\00\22\00,\00\22\00d\00e\00s\00c\00r\00i\00p\00t\00i\00o\00n\00\22\00:\00\22\00L\00a\00b\00e\00l\00.\00\22\00,\00\22\00d\00e\00f\00a\00u\00l\00t\00V\00a\00l\00u\00e\00\22\00:\00\22\00h\00i\00\22\00}\00")
  (data (i32.const 1656) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00a\00l\00p\00h\00a\00")
  (data (i32.const 1688) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00b\00e\00t\00a\00")
  (data (i32.const 1720) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00A\00l\00p\00h\00a\00")
  (data (i32.const 1752) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\16\00\00\00A\00l\00p\00h\00a\00 \00a\00g\00a\00i\00n\00")
  (data (i32.const 1800) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0e\00\00\00D\00o\00e\00s\00 \00a\00.\00")
  (data (i32.const 1840) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\001\00.\000\00")
  (data (i32.const 1872) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\10\00\00\00r\00e\00q\00u\00i\00r\00e\00d\00")
  (data (i32.const 1912) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\00\00\00\00")
  (data (i32.const 1936) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00p\00a\00t\00h\00")
  (data (i32.const 1968) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0c\00\00\00W\00h\00e\00r\00e\00.\00")
  (data (i32.const 2000) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00/\00t\00m\00p\00")
  (data (i32.const 2032) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\00a\00")
  (data (i32.const 2056) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\00b\00")
  (data (i32.const 2080) "\00\00\00\00\00\00\00\00\00\00\00\00\01\00\00\00\08\00\00\00\04\08\00\00\1c\08\00\00")
  (data (i32.const 2112) "\00\00\00\00\00\00\00\00\00\00\00\00\04\00\00\00\10\00\00\004\08\00\004\08\00\00\08\00\00\00\02\00\00\00")
  (data (i32.const 2152) "\00\00\00\00\00\00\00\00\00\00\00\00\01\00\00\00\00\00\00\00")
  (data (i32.const 2176) "\00\00\00\00\00\00\00\00\00\00\00\00\04\00\00\00\10\00\00\00|\08\00\00|\08\00\00\00\00\00\00\00\00\00\00")
  (data (i32.const 2216) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00a\00.\00p\00n\00g\00")
  (data (i32.const 2248) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\12\00\00\00i\00m\00a\00g\00e\00/\00p\00n\00g\00")
  (data (i32.const 2288) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\001\006\00x\001\006\00")
  (data (i32.const 2320) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\00a\00n\00y\00")
  (data (i32.const 2352) "\00\00\00\00\00\00\00\00\00\00\00\00\01\00\00\00\08\00\00\00\04\09\00\00$\09\00\00")
  (data (i32.const 2384) "\00\00\00\00\00\00\00\00\00\00\00\00\04\00\00\00\10\00\00\00D\09\00\00D\09\00\00\08\00\00\00\02\00\00\00")
  (data (i32.const 2424) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00b\00.\00s\00v\00g\00")
  (data (i32.const 2456) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\00j\00o\00b\00")
  (data (i32.const 2488) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00R\00u\00n\00s\00.\00")
  (data (i32.const 2520) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\00J\00o\00b\00")
  (data (i32.const 2552) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\002\00.\000\00")
  (data (i32.const 2584) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\00n\00")
  (data (i32.const 2608) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\00m\00")
  (data (i32.const 2632) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\04\00\00\00M\00.\00")
  (data (i32.const 2656) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\005\00")
  (data (i32.const 2680) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\005\00")
  (data (i32.const 2704) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\02\00\00\007\00")
  (data (i32.const 2728) "\00\00\00\00\00\00\00\00\00\00\00\00\01\00\00\00\08\00\00\00\8c\0a\00\00\a4\0a\00\00")
  (data (i32.const 2760) "\00\00\00\00\00\00\00\00\00\00\00\00\04\00\00\00\10\00\00\00\bc\0a\00\00\bc\0a\00\00\08\00\00\00\02\00\00\00")
  (data (i32.const 2800) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00t\00.\00p\00n\00g\00")
  (data (i32.const 2832) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\003\002\00x\003\002\00")
  (data (i32.const 2864) "\00\00\00\00\00\00\00\00\00\00\00\00\01\00\00\00\04\00\00\00$\0b\00\00")
  (data (i32.const 2888) "\00\00\00\00\00\00\00\00\00\00\00\00\04\00\00\00\10\00\00\00D\0b\00\00D\0b\00\00\04\00\00\00\01\00\00\00")
  (data (i32.const 2928) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\00a\00s\00k\00")
  (data (i32.const 2960) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00a\00s\00k\002\00")
  (data (i32.const 2992) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00A\00s\00k\00s\00.\00")
  (data (i32.const 3024) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\000\00.\001\00")
  (data (i32.const 3056) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\0a\00\00\00t\00o\00p\00i\00c\00")
  (data (i32.const 3088) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\04\00\00\00T\00.\00")
  (data (i32.const 3112) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\16\00\00\00a\00 \00b\00/\00c\00:\00d\00@\00e\00;\00\e9\00")
  (data (i32.const 3160) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\04\00\00\00r\002\00")
  (data (i32.const 3184) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00R\00e\00s\00.\00")
  (data (i32.const 3216) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\10\00\00\00R\00m\00x\00v\00d\00y\00B\00B\00")
  (data (i32.const 3256) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00Q\00m\00F\00k\00")
  (data (i32.const 3288) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\04\00\00\00!\00!\00")
  (data (i32.const 3312) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\10\00\00\00R\00G\00V\00z\00Y\00w\00=\00=\00")
  (data (i32.const 3352) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\18\00\00\00e\00y\00J\00h\00I\00j\00o\00x\00f\00Q\00=\00=\00")
  (data (i32.const 3400) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\08\00\00\00e\003\000\00=\00")
  (data (i32.const 3432) "\00\00\00\00\00\00\00\00\00\00\00\00\02\00\00\00\06\00\00\00e\003\000\00")
)
