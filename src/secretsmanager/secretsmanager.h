// Secrets of genes and API keys of LLM providers, kept in the desktop Secret
// Service (freedesktop.org Secret Service API on the session bus).
//
//   keyring.h         KeyringProvider, ErrSecretNotFound, ActiveKeyring and the
//                     start-up probe InitActiveKeyring
//   secret_service.h  the Secret Service keyring (NewLinuxKeychain) on any bus
//   gene_vault.h      GeneVault: gene secrets with named variants ("orlune-vault")
//   provider_vault.h  ProviderVault: provider API keys ("orlune-provider-keys")
//
// Without a Secret Service the vaults keep working from memory, and every
// write answers ErrKeyringNotInitialized. No secret value ever reaches an
// event, a log line or an error text.
#pragma once

#include "secretsmanager/gene_vault.h"
#include "secretsmanager/keyring.h"
#include "secretsmanager/provider_vault.h"
#include "secretsmanager/secret_service.h"
