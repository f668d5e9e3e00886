// The cart browser's edit command and its notice for recording.
#pragma once
#include <cstdint>

// Opens the cart's audio in the configured audio editor and waits for it,
// events running meanwhile; then drops audio left empty or stores the new
// length in the cart's record.
void EditCartAudio(int32_t& cart);

// The notice of the browser's record commands; returns 0 (no player).
int32_t FeatureNotAvailable(int32_t& cart);
