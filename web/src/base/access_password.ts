// The shortest password the page takes for unattended access: the connect form refuses a shorter
// access password, and the host's settings refuse to store one.
export const MIN_PIN_LENGTH = 4;
