// Links one library alone with the libraries it declares: a call into a
// layer it does not declare leaves an undefined symbol here.
int main() { return 0; }
