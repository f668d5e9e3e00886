// The cart browser's edit command and its notice for recording.
#pragma once
#include <cstdint>

// Opens the cart's audio in the configured audio editor and waits for it,
// events running meanwhile; then drops audio left empty or stores the new
// length in the cart's record.
void EditCartAudio(int32_t& cart);

// At exit, while edits still wait for their editors: drops the audio files
// left empty, as each edit's end would (quietly; the records stay).
void DropWaitingEditAudio();

// The notice of the browser's record commands; returns 0 (no player).
int32_t FeatureNotAvailable(int32_t& cart);
