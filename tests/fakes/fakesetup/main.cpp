// The stand-in setup program, installed as KestalSetup.exe by the update
// tests: it installs nothing, it only writes the arguments it was started
// with, one per line, to "setup_args.txt" beside itself.
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::string self = argv[0];
    const std::string::size_type slash = self.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);
    std::ofstream out(dir + "/setup_args.txt", std::ios::trunc);
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    return out ? 0 : 1;
}
