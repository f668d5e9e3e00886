// Process-wide state of the server.
