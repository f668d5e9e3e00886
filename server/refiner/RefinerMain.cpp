// Refiner program logic.
