#include "app/run_app.hpp"

int main(int argc, char** argv) { return tarrow::run_app(argc, argv); }
