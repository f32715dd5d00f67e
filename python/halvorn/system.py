"""The host a project runs on. Every project makes one on each reset; nothing else in the package
asks anything of it yet."""


class System:
    """Stands for the machine a project's programs run on; made without arguments."""
