// Purger program logic.
