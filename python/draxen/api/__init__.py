"""Generated message modules (``*_pb2``) of the draxen API, built from ``proto/draxen/api``."""
