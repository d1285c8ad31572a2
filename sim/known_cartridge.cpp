// Placeholder until its change lands.
