// Audio capture control.
