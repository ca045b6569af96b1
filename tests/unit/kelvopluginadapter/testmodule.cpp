// Loaded by CPluginLibrary in its tests: one C export.
extern "C" __attribute__((visibility("default"))) int VovEdoPluginLibraryTestAnswer() {
    return 7;
}
