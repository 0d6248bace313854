// The key store and the secret store. Keys are named NIST P-256 keys
// persisted in the system's key storage providers (the TPM-backed platform
// provider first, else the software one); private keys never leave them. Only
// public points, signatures and agreed secrets cross the boundary. Secrets are
// generic credentials named "service/account"; every copy the system hands
// back is wiped before it is freed.
#include "desktop_internal.h"

#include <ncrypt.h>
#include <wincred.h>

// The handle behind the opaque pointer that callers hold. It owns both the provider and the key
// handle until __shell_key_close or __shell_key_remove. Kind 1 signs and kind 2 agrees on secrets;
// hardware is 1 when the key came from the platform provider.
struct KeyStoreKey {
    NCRYPT_PROV_HANDLE provider;
    NCRYPT_KEY_HANDLE key;
    int32_t hardware;
    int32_t kind;
};

// A P-256 public blob is an 8-byte header and two 32-byte coordinates: 8 + 32 + 32 = 72.
enum { KEY_BLOB = 72, SECRET_MAX = 2560 };

// The order is relied upon: __shell_key_open searches from index 0 and reports a key as hardware
// when it was found or created there.
static const wchar_t* const k_providers[2] = {L"Microsoft Platform Crypto Provider",
                                              L"Microsoft Software Key Storage Provider"};

// Tells the kind from the algorithm name: "ECDSA..." gives 1, "ECDH..." gives 2, and anything
// else, or a failed query, gives 0. The curve is not looked at here; key_export_public settles it.
static int key_kind_of(NCRYPT_KEY_HANDLE key) {
    wchar_t name[32] = {};
    DWORD got = 0;
    // 62 bytes are 31 units, so the last unit of the array stays free for a terminator.
    if (NCryptGetProperty(key, NCRYPT_ALGORITHM_PROPERTY, (PBYTE)name, 62, &got, 0) != ERROR_SUCCESS) return 0;
    name[31] = 0;
    if (name[0] != 'E' || name[1] != 'C' || name[2] != 'D') return 0;
    if (name[3] == 'S') return 1;
    if (name[3] == 'H') return 2;
    return 0;
}

static bool key_export_public(NCRYPT_KEY_HANDLE key, uint8_t* out) {
    DWORD written = 0;
    if (NCryptExportKey(key, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, out, KEY_BLOB, &written, 0) != ERROR_SUCCESS)
        return false;
    // Bytes 4 to 7 hold the coordinate size, least significant byte first. Requiring 32 and a blob
    // of exactly 72 bytes rejects other curves: P-384 would need 8 + 96 = 104.
    uint32_t size = (uint32_t)out[4] | (uint32_t)out[5] << 8 | (uint32_t)out[6] << 16 | (uint32_t)out[7] << 24;
    return written == KEY_BLOB && size == 32;
}

// The key can be used only once it is finalized. No overwrite flag is given, so an existing key of
// the same name makes this fail instead of being replaced.
static NCRYPT_KEY_HANDLE key_create(NCRYPT_PROV_HANDLE provider, const wchar_t* name, int kind) {
    NCRYPT_KEY_HANDLE key = 0;
    if (NCryptCreatePersistedKey(provider, &key, kind == 1 ? L"ECDSA_P256" : L"ECDH_P256", name, 0, 0) != ERROR_SUCCESS)
        return 0;
    if (NCryptFinalizeKey(key, 0) != ERROR_SUCCESS) {
        NCryptFreeObject(key);
        return 0;
    }
    return key;
}

// Takes over both handles in every case: they go into the new object, or are freed here when
// memory runs out. The caller must not free them afterwards.
static int64_t key_wrap(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key, bool hardware, int kind, void** out) {
    KeyStoreKey* k = (KeyStoreKey*)process_heap_alloc(sizeof(KeyStoreKey));
    if (!k) {
        NCryptFreeObject(key);
        NCryptFreeObject(provider);
        return DESKTOP_BAD_TEXT;
    }
    k->provider = provider;
    k->key = key;
    k->hardware = hardware ? 1 : 0;
    k->kind = kind;
    *out = k;
    return 0;
}

// Opens the named key, or creates it when no permitted provider has it. All providers are searched
// before any creation; otherwise a key held by the software provider would be hidden behind a new
// one in the platform provider. On failure *out is null.
DESKTOP_API int64_t __shell_key_open(const char* name, int64_t name_len, int32_t kind, uint32_t flags, void** out) {
    if (!out) return DESKTOP_PLATFORM;
    *out = nullptr;
    if (kind != 1 && kind != 2) return DESKTOP_PLATFORM;
    wchar_t* w = utf8_to_wide(name, name_len);
    if (!w) return DESKTOP_BAD_TEXT;
    // Bit 0 of flags leaves the platform provider out of both the search and the creation.
    int first = (flags & 1) ? 1 : 0;
    int64_t result = DESKTOP_PLATFORM;
    bool done = false;
    for (int i = first; i < 2 && !done; i++) {
        NCRYPT_PROV_HANDLE provider = 0;
        if (NCryptOpenStorageProvider(&provider, k_providers[i], 0) != ERROR_SUCCESS) continue;
        NCRYPT_KEY_HANDLE key = 0;
        if (NCryptOpenKey(provider, &key, w, 0, 0) != ERROR_SUCCESS) {
            NCryptFreeObject(provider);
            continue;
        }
        uint8_t blob[KEY_BLOB];
        // The exported bytes are not used: a successful export is the proof that this is a P-256
        // key.
        if (key_kind_of(key) == kind && key_export_public(key, blob)) {
            result = key_wrap(provider, key, i == 0, kind, out);
        } else {
            // A key of another kind keeps its name: it is neither replaced nor
            // deleted, and the other provider is not searched.
            NCryptFreeObject(key);
            NCryptFreeObject(provider);
            result = DESKTOP_WRONG_KEY;
        }
        done = true;
    }
    // Runs only when the name was found nowhere. A provider that cannot be opened or cannot create
    // the key gives way to the next one.
    for (int i = first; i < 2 && !done; i++) {
        NCRYPT_PROV_HANDLE provider = 0;
        if (NCryptOpenStorageProvider(&provider, k_providers[i], 0) != ERROR_SUCCESS) continue;
        NCRYPT_KEY_HANDLE key = key_create(provider, w, kind);
        if (key) {
            result = key_wrap(provider, key, i == 0, kind, out);
            done = true;
        } else {
            NCryptFreeObject(provider);
        }
    }
    process_heap_free(w);
    return result;
}

DESKTOP_API int64_t __shell_key_public(void* key, uint8_t* out65) {
    KeyStoreKey* k = (KeyStoreKey*)key;
    uint8_t blob[KEY_BLOB];
    if (!k || !out65 || !key_export_public(k->key, blob)) return DESKTOP_PLATFORM;
    // 0x04 marks an uncompressed point. X and Y follow the 8-byte header of the blob, so 1 + 64
    // bytes fill the output.
    out65[0] = 0x04;
    byte_copy(out65 + 1, blob + 8, 64);
    return 0;
}

// Signs a 32-byte digest that the caller has already computed. The signature is the raw pair r and
// s, 32 bytes each, not a DER structure.
DESKTOP_API int64_t __shell_key_sign(void* key, const uint8_t* hash32, uint8_t* out64) {
    KeyStoreKey* k = (KeyStoreKey*)key;
    if (!k || !hash32 || !out64) return DESKTOP_PLATFORM;
    if (k->kind != 1) return DESKTOP_WRONG_KEY;
    DWORD written = 0;
    if (NCryptSignHash(k->key, nullptr, (PBYTE)hash32, 32, out64, 64, &written, 0) != ERROR_SUCCESS || written != 64)
        return DESKTOP_PLATFORM;
    return 0;
}

DESKTOP_API int64_t __shell_key_agree(void* key, const uint8_t* peer65, uint8_t* out32) {
    KeyStoreKey* k = (KeyStoreKey*)key;
    if (!k || !peer65 || !out32) return DESKTOP_PLATFORM;
    if (k->kind != 2) return DESKTOP_WRONG_KEY;
    // Only the uncompressed form is accepted, the same 65 bytes that __shell_key_public writes.
    if (peer65[0] != 0x04) return DESKTOP_BAD_PEER;
    uint8_t blob[KEY_BLOB];
    const uint32_t magic = 0x314B4345;  // "ECK1": a P-256 agreement public key
    // Rebuilds the blob header that the provider expects: the magic goes in least significant byte
    // first, as 45 43 4B 31, followed by the coordinate size 32.
    for (int i = 0; i < 4; i++) blob[i] = (uint8_t)(magic >> (8 * i));
    blob[4] = 32, blob[5] = 0, blob[6] = 0, blob[7] = 0;
    byte_copy(blob + 8, peer65 + 1, 64);
    NCRYPT_KEY_HANDLE peer = 0;
    // The peer's key is imported into the provider that holds the private key, because both
    // handles of an agreement must belong to the same provider.
    if (NCryptImportKey(k->provider, 0, BCRYPT_ECCPUBLIC_BLOB, nullptr, &peer, blob, KEY_BLOB, 0) != ERROR_SUCCESS)
        return DESKTOP_BAD_PEER;
    NCRYPT_SECRET_HANDLE secret = 0;
    if (NCryptSecretAgreement(k->key, peer, &secret, 0) != ERROR_SUCCESS) {
        NCryptFreeObject(peer);
        return DESKTOP_BAD_PEER;
    }
    uint8_t derived[32];
    DWORD written = 0;
    int64_t result = DESKTOP_PLATFORM;
    if (NCryptDeriveKey(secret, BCRYPT_KDF_RAW_SECRET, nullptr, derived, 32, &written, 0) == ERROR_SUCCESS &&
        written == 32) {
        // The raw secret comes least significant byte first.
        for (int i = 0; i < 32; i++) {
            // Reversed into most significant byte first: derived[31] becomes out32[0]. Each source
            // byte is cleared as it is moved.
            out32[i] = derived[31 - i];
            derived[31 - i] = 0;
        }
        result = 0;
    }
    // Also covers the path where the derivation failed or came up short and the loop above did not
    // run.
    wipe_bytes(derived, 32);
    NCryptFreeObject(secret);
    NCryptFreeObject(peer);
    return result;
}

DESKTOP_API int64_t __shell_key_hardware(void* key) {
    KeyStoreKey* k = (KeyStoreKey*)key;
    return k ? k->hardware : 0;
}

// Deletes the stored key itself, not just the handle. The object is released even when the
// deletion fails, so the pointer must not be used or closed after this call.
DESKTOP_API int64_t __shell_key_remove(void* key) {
    KeyStoreKey* k = (KeyStoreKey*)key;
    if (!k) return DESKTOP_PLATFORM;
    int64_t result = 0;
    if (NCryptDeleteKey(k->key, 0) != ERROR_SUCCESS) {
        // A successful NCryptDeleteKey already frees the key handle, so it is freed here only on
        // failure.
        NCryptFreeObject(k->key);
        result = DESKTOP_PLATFORM;
    }
    NCryptFreeObject(k->provider);
    process_heap_free(k);
    return result;
}

// Releases the handles and the object while the stored key remains, so it can be opened again by
// name. Null is accepted and does nothing.
DESKTOP_API int64_t __shell_key_close(void* key) {
    KeyStoreKey* k = (KeyStoreKey*)key;
    if (!k) return 0;
    NCryptFreeObject(k->key);
    NCryptFreeObject(k->provider);
    process_heap_free(k);
    return 0;
}

// Expects the error read straight after the failing call, before the clean-up calls can replace
// it. A logon session without a credential set is reported as unavailable, not as a missing
// secret.
static int64_t cred_status(DWORD error) {
    switch (error) {
    case ERROR_NO_SUCH_LOGON_SESSION: return DESKTOP_UNAVAILABLE;
    case ERROR_NOT_FOUND: return DESKTOP_NOTHING;
    case ERROR_ACCESS_DENIED: return DESKTOP_REFUSED;
    default: return DESKTOP_PLATFORM;
    }
}

// Stores the secret under "service/account" and replaces an existing credential of that name. The
// account is also kept as the user name, which the reading functions compare later.
DESKTOP_API int64_t __shell_secret_put(const char* service, int64_t service_len, const char* account,
                                       int64_t account_len, const uint8_t* secret, int64_t secret_len) {
    if (secret_len > SECRET_MAX) return DESKTOP_TOO_LARGE;
    // A secret is 0 to 2,560 bytes: a negative length is no secret.
    if (secret_len < 0 || (secret_len > 0 && !secret)) return DESKTOP_PLATFORM;
    wchar_t* target = join_to_wide(service, service_len, '/', account, account_len);
    wchar_t* user = utf8_to_wide(account, account_len);
    int64_t result = DESKTOP_BAD_TEXT;
    if (target && user) {
        CREDENTIALW c = {};
        c.Type = CRED_TYPE_GENERIC;
        c.TargetName = target;
        c.CredentialBlobSize = (DWORD)secret_len;
        c.CredentialBlob = (LPBYTE)secret;
        // The credential outlasts the logon session and stays on this machine for the same user.
        c.Persist = CRED_PERSIST_LOCAL_MACHINE;
        c.UserName = user;
        result = CredWriteW(&c, 0) ? 0 : cred_status(GetLastError());
    }
    process_heap_free(target);
    process_heap_free(user);
    return result;
}

// Reads the credential of service/account; *matched says whether its user
// name is the account. The caller wipes and frees it.
static int64_t secret_read(const char* service, int64_t service_len, const char* account, int64_t account_len,
                           PCREDENTIALW* cred, bool* matched) {
    wchar_t* target = join_to_wide(service, service_len, '/', account, account_len);
    wchar_t* user = utf8_to_wide(account, account_len);
    int64_t result = DESKTOP_BAD_TEXT;
    *cred = nullptr;
    if (target && user) {
        if (CredReadW(target, CRED_TYPE_GENERIC, 0, cred)) {
            *matched = (*cred)->UserName && wide_equal((*cred)->UserName, user);
            result = 0;
        } else {
            *cred = nullptr;
            result = cred_status(GetLastError());
        }
    }
    process_heap_free(target);
    process_heap_free(user);
    return result;
}

// cred must not be null. The wipe comes first because the block belongs to the system again after
// CredFree.
static void secret_free(PCREDENTIALW cred) {
    wipe_bytes(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
}

DESKTOP_API int64_t __shell_secret_get(const char* service, int64_t service_len, const char* account,
                                       int64_t account_len, uint8_t* buffer, int64_t capacity, int64_t* out_len) {
    if (out_len) *out_len = 0;
    PCREDENTIALW cred = nullptr;
    bool matched = false;
    int64_t result = secret_read(service, service_len, account, account_len, &cred, &matched);
    if (result != 0) return result;
    // Different pairs can share a target name: service "a/b" with account "c" and service "a" with
    // account "b/c" both give "a/b/c". The stored user name tells them apart, and a mismatch is
    // reported as nothing found.
    if (!matched) {
        result = DESKTOP_NOTHING;
    } else {
        int64_t n = cred->CredentialBlobSize;
        // The length is set even when the buffer is too small, so a caller can pass capacity 0 to
        // learn the size and then call again. An empty secret succeeds without a buffer.
        if (out_len) *out_len = n;
        if (capacity >= n && (buffer || n == 0)) {
            byte_copy(buffer, cred->CredentialBlob, n);
            result = 0;
        } else {
            result = DESKTOP_TOO_LARGE;
        }
    }
    secret_free(cred);
    return result;
}

DESKTOP_API int64_t __shell_secret_remove(const char* service, int64_t service_len, const char* account,
                                          int64_t account_len) {
    PCREDENTIALW cred = nullptr;
    bool matched = false;
    // Reads before deleting, so that a credential stored for another account under the same target
    // name is left alone. The copy of the secret is wiped at once, as only the match matters.
    int64_t result = secret_read(service, service_len, account, account_len, &cred, &matched);
    if (result != 0) return result;
    secret_free(cred);
    if (!matched) return DESKTOP_NOTHING;
    wchar_t* target = join_to_wide(service, service_len, '/', account, account_len);
    if (!target) return DESKTOP_BAD_TEXT;
    result = CredDeleteW(target, CRED_TYPE_GENERIC, 0) ? 0 : cred_status(GetLastError());
    process_heap_free(target);
    return result;
}

DESKTOP_API int64_t __shell_secret_prompts(void) { return 0; }
