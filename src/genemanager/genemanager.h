// The gene runtime: running genes' items in fresh WebAssembly instances.
//
//   execute.h       the execute functions of tools, tasks, prompts and resources, with the
//                   290 s deadline and 120 s idle window of a call, and the item calls inside an
//                   instance; read its header for the threads a call may run on
//   register_gene.h registration: a gene read from its file made live, its items
//                   handed to the registries; with data_space.h, gene_permissions.h
//                   and item_fields.h for the rules it applies
//   exports.h       the getters through which registration reads a gene's items
//   as_memory.h     texts, lists and byte arrays in a gene's memory, read and written
//   host_funcs.h    the host-function table, its registrars and the host modules of a gene
//   host_groups.h   the thirteen host-function groups and how one joins the table
//   gene_runtime.h  a gene's runtime, compiled module and instance handles
//   call_context.h  the keys of a call's context
//   call_states.h   the per-call HTTP, SQL, parallel-HTTP and websocket states
//   debug_trace.h   the debug trace of a test run
#pragma once

#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/call_states.h"
#include "genemanager/data_space.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/exports.h"
#include "genemanager/gene_permissions.h"
#include "genemanager/gene_runtime.h"
#include "genemanager/host_funcs.h"
#include "genemanager/host_groups.h"
#include "genemanager/item_fields.h"
#include "genemanager/register_gene.h"
