"""What the test folders share: the arms and cells they build and the messages they compare against.

pytest puts tests/ on the import path (`pythonpath` in pyproject.toml), so a test imports these as
`from helpers.ur5e import make_ur5e`; a snippet run in its own interpreter (the `run_isolated` and
`run_optimized` fixtures) finds them the same way.
"""
