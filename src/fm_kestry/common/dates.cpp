// Implemented by the conventions library.
