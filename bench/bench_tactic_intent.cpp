// Times the team-instruction report on an imported world (default `large`).
int main() { return 0; }
