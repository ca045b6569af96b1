# The package's own suites use its plugin, as an application's would, and pytester for the
# plugin's own tests.
pytest_plugins = ["pytester", "kelvo.pytest_plugin"]
