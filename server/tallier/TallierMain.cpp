// Tallier program logic.
