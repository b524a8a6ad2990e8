// AddressSanitizer defaults of ovra_desktop in sanitized builds (ASAN_OPTIONS still overrides them).
// The web engine linked into the program frees some of its objects through a pointer whose type has
// another size, which the sanitizer reports as a new/delete type mismatch inside the engine's library
// and ends the program at start; the check stays on in every test program.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
