"""Our definitions of the draxen API package: the configuration, state and snapshot messages."""
