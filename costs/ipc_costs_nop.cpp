// ipc_costs_nop: the program ipc_costs starts with fork and exec to time that pair: it does
// nothing and ends with status 0.
int main() { return 0; }
