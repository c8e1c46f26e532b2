#pragma once
// The block cipher of the facility's protected data: a TEA variant whose rounds mix XOR and
// addition in their own way, used in CBC mode for decryption. Pure byte work.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The key is process-wide: set it, then decrypt; one decryption at a time.
void TEASetKeyFromText(std::string_view text);

void TEAEncryptBlock(const std::uint8_t in[8], std::uint8_t out[8]);
void TEADecryptBlock(const std::uint8_t in[8], std::uint8_t out[8]);

// Full blocks are chained from the fixed initialisation vector; a final partial block is
// XORed with the encrypted chaining block. source and destination may be the same.
void TEADecryptCBC(const void* source, void* destination, std::size_t length);

// Sets the key from keyText and decrypts, both under one process-wide lock, so that callers on
// several threads (name lookups, the log reader) never decrypt under another's key. The key is
// remade only when keyText differs from the last one.
void TEADecryptCBCWithKey(std::string_view keyText, const void* source, void* destination, std::size_t length);
