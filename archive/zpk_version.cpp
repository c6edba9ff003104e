// Interface version of the archive library; callers check it before using the facade.
namespace zpk {
extern const unsigned kZpkLibraryBuildTag = 1;
}
