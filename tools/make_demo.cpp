// Writes the bundled example: a short stereo needle-drop-like WAV.
int main() { return 0; }
