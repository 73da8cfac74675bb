// Linked with every object of the ad core and nothing of the presentation: it
// links only while the core calls nothing the presentation defines.
int main() { return 0; }
