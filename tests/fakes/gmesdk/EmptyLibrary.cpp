// A loadable library that exports nothing the launcher asks for.
extern "C" int kestal_empty_library_marker()
{
    return 1;
}
