// Host protocol client (filled in by the core runtime work).
